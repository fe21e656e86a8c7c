"""What a course repository's CI runs."""
