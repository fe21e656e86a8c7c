"""Programs the checks of the tools run (a changed checker, a script inside
a container, a writer of standard output) and the versions they build on
main.cpp, each a file of its own rather than a string in its check."""
