"""The Gradescope autograder's own parts."""
