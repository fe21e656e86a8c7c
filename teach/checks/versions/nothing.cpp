// expect: dialogue FAIL, flushes -, memory -, order -, open -, conventions FAIL
// words: the banner
// Implements nothing: it reads nothing, writes nothing and takes no block,
// so no check but its build has anything of the exercise to judge.
int main()
{
    return 0;
}
