# Feature front ends of the recognizer (normalisation, low-frame-rate stacking, MFCC and pitch).
