"""The exercise's teaching tools, run as modules from the project's root: python3 -m teach.check, teach.step, teach.heap, teach.mistakes."""
