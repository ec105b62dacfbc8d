#!/usr/bin/env python3
# Reads each song named as a strict reader does (Debian's python3-mido, its
# warnings taken as errors): exits 1 at the first it refuses, naming it and
# why, 0 when it takes them all, 2 when mido is not there.
import sys
import warnings

warnings.simplefilter("error")
try:
    import mido
except ImportError:
    print("no mido (python3-mido)")
    sys.exit(2)

for path in sys.argv[1:]:
    try:
        song = mido.MidiFile(path)
        for track in song.tracks:
            for message in track:
                message.bytes()
    except Exception as error:  # every refusal counts, whatever its class
        print("%s: %s: %s" % (path, type(error).__name__, error))
        sys.exit(1)
