// A library that loads only where the loader finds helper.dll, for the loader's tests.
extern "C" __declspec(dllimport) int helper_answer();

extern "C" __declspec(dllexport) int needs_helper_answer() {
    return helper_answer();
}
