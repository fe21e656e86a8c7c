"""The teaching tools' fast tests: python3 -m unittest discover -s teach/tests -t ."""
