# CTC model families, CTC decoders and the CTC recognizer.
