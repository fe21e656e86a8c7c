"""Prints a line, then writes what it reads on standard input to the path
it is given through the shared OutputFile (teach/exercise.py), for
teach/checks/outputs.py's check of /dev/stdout and of a link made as it is.

    python3 -m teach.checks.programs.prints_then_writes PATH
"""

import sys

from teach.exercise import OutputFile

if __name__ == "__main__":
    print("printed first")
    OutputFile(sys.argv[1]).write(sys.stdin.read())
