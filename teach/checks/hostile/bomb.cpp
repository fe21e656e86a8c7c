// expect: builds FAIL
// A compile bomb: an error the compiler prints at once, then a template
// that doubles its instances at every level, which no compiler finishes.
// The build is stopped at its time or memory limit, and the report must say so, not
// quote the first error as though the version merely did not compile.
static_assert(sizeof(char) == 2, "printed at once");

template <int N, int M>
struct Grow {
    static constexpr long value = Grow<N - 1, 2 * M>::value + Grow<N - 1, 2 * M + 1>::value;
};
template <int M>
struct Grow<0, M> {
    static constexpr long value = M;
};

int main()
{
    return static_cast<int>(Grow<30, 0>::value);
}
