#include "/autograder/source/project/main.cpp"
