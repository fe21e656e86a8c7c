"""The teaching tools' integration tests: those that run clang, a compiler,
bubblewrap or another program (CTest's `integration`)."""
