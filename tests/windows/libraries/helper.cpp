// A library that another one needs, for the loader's tests.
extern "C" __declspec(dllexport) int helper_answer() {
    return 42;
}
