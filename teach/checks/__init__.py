"""The checks CI runs on the teaching tools themselves."""
