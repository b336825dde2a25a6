# Recognizer core: configuration records, streams, results, token table, factory.
