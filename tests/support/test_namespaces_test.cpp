// vx_test_namespaces, which keeps the test files of a batch apart: a file
// whose names could meet another file's fails the build with a message that
// names the file, the line and the namespace; the conversion puts a file's
// code in its namespace once, and a failure's location reads as the file's
// path in the source tree.
#include "TestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test_namespaces_test {
namespace {

namespace fs = std::filesystem;

// Result of one run of the tool: `status` is its exit code, or -1 when it did not exit normally,
// and `output` is its stdout and stderr together.
struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs vx_test_namespaces from the program directory with each argument in single quotes. Both
// streams are sent to tool-output.txt in `folder`, which is read back once the tool has exited.
ToolRun runTool(const std::vector<std::string>& args, const fs::path& folder)
{
    std::string command = vxtest::programDirectory() + "/vx_test_namespaces";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    const fs::path output = folder / "tool-output.txt";
    command += " >'" + output.string() + "' 2>&1";
    // On POSIX, std::system returns a wait status, not an exit code, so it has to be decoded with
    // the W* macros below.
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, vxtest::readFile(output.string())};
}

void write(const fs::path& file, const std::string& text)
{
    // Creates any missing directories first, so nested names such as "tests/a/x_test.cpp" can be
    // written into an empty temporary root.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

const char* const kIncludes = "#include \"TestSupport.h\"\n\n#include <gtest/gtest.h>\n\n";

// Checks `files` (name, text) as one program's test files under `root`, and
// answers the tool's output when it failed, "" when it passed.
std::string check(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files)
{
    // The tool takes the mode, the source root and a stamp path, then the files to check.
    std::vector<std::string> args = {"check", root.string(), (root / "stamp").string()};
    for (const auto& [name, text] : files) {
        write(root / name, text);
        args.push_back((root / name).string());
    }
    // The same root is reused across calls, as in the two-file test, so a stamp left by an earlier
    // passing run would otherwise hide a failure.
    fs::remove(root / "stamp");
    const ToolRun run = runTool(args, root);
    const bool stamped = fs::exists(root / "stamp");
    // A pass must write the stamp and a failure must not. A mismatch is reported as a failure of
    // its own, whatever the exit code.
    if ((run.status == 0) != stamped)
        return "exit status " + std::to_string(run.status) + " but the stamp " + (stamped ? "was" : "was not") +
               " written: " + run.output;
    // A failing run with no output still returns a non-empty string, so callers that test for ""
    // cannot mistake it for a pass.
    return run.status == 0 ? std::string() : run.output.empty() ? std::string("failed silently") : run.output;
}

TEST(TestNamespaces, AFileWhoseNamesCouldMeetAnothersFailsTheCheckWithWhereAndWhat)
{
    vxtest::TempDir temp;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;  // in the output; none: the file passes
    };
    // Braces and the word "namespace" appear inside a string, a raw string, a char literal and
    // comments, and there is a digit separator. The first case expects a pass, so none of these
    // may count as opening or closing a scope.
    const std::string braces = "const char* text = \"namespace { }\"; // }\n"
                               "const char* raw = R\"x(} namespace {)x\";\n"
                               "const char brace = '}';\n"
                               "/* } */\n"
                               "int digits = 1'000;\n";
    const std::vector<Case> cases = {
        {"everything in its namespace, an anonymous one inside",
         std::string(kIncludes) + "namespace x_test {\nnamespace {\nint helper() { return 1; }\n" + braces +
             "}  // namespace\nTEST(S, A) { EXPECT_EQ(helper(), 1); }\n}  // namespace x_test\n",
         {}},
        {"its namespace inside another",
         std::string(kIncludes) + "namespace vxtest::x_test {\nint record(int) { return 0; }\n}\n"
                                  "namespace vxtest {\nnamespace x_test {\nTEST(S, B) {}\n}\n}\n",
         {}},
        {"what belongs at file scope",
         std::string(kIncludes) + "extern char** environ;\nextern \"C\" int probe();\n"
                                  "std::vector<int> fixture::digest(int n) { return {n}; }\n"
                                  "void* operator new(std::size_t size) { return std::malloc(size); }\n"
                                  "namespace x_test {\nTEST(S, C) {}\n}\n",
         {}},
        {"an anonymous namespace at file scope",
         std::string(kIncludes) + "namespace {\nvoid record(long) {}\n}  // namespace\n\nTEST(S, D) { }\n",
         {"x_test.cpp:5: error: an anonymous namespace lies outside namespace x_test",
          "x_test.cpp:9: error: test S.D lies outside namespace x_test", "scripts/name-test-namespaces"}},
        {"a global helper, a static and a using-directive",
         std::string(kIncludes) + "using namespace std;\nstatic int counter = 0;\nvoid record(int) {}\n"
                                  "class Fixture : public ::testing::Test {};\n",
         {"x_test.cpp:5: error: \"using namespace std;\" lies outside namespace x_test",
          "x_test.cpp:6: error: `counter` lies outside namespace x_test",
          "x_test.cpp:7: error: `record` lies outside namespace x_test",
          "x_test.cpp:8: error: `Fixture` lies outside namespace x_test"}},
        {"another file's namespace",
         std::string(kIncludes) + "namespace y_test {\nvoid record(int) {}\n}\n",
         {"x_test.cpp:6: error: `record` lies outside namespace x_test"}},
        {"a macro and a change of warnings that outlive the file",
         std::string(kIncludes) + "#define KEPT(x) x\n#define GONE 1\n"
                                  "#pragma GCC diagnostic ignored \"-Wshadow\"\n"
                                  "#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Wunused\"\n"
                                  "#pragma GCC diagnostic pop\n"
                                  "namespace x_test {\nTEST(S, E) {}\n}\n#undef GONE\n",
         {"x_test.cpp:5: error: macro KEPT reaches the files after this one in its batch",
          "x_test.cpp:7: error: this change of warnings reaches the files after this one"}},
    };
    // All cases write the same file, tests/x_test.cpp, and each call passes only that file. Every
    // case is therefore checked alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = check(temp.path(), {{"tests/x_test.cpp", c.text}});
        if (c.expected.empty()) {
            EXPECT_EQ(output, "");
        } else {
            EXPECT_NE(output, "") << "the check passed";
        }
        for (const std::string& expected : c.expected)
            EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n---- in:\n" << output;
    }
}

TEST(TestNamespaces, TwoFilesOfAProgramMayShareNeitherATestNorANamespace)
{
    vxtest::TempDir temp;
    const std::string a = std::string(kIncludes) + "namespace x_test {\nTEST(S, Same) {}\n}\n";
    const std::string b = std::string(kIncludes) + "namespace y_test {\n\nTEST(S, Same) {}\n}\n";
    std::string output = check(temp.path(), {{"tests/a/x_test.cpp", a}, {"tests/a/y_test.cpp", b}});
    EXPECT_NE(output.find("tests/a/y_test.cpp:7: error: test S.Same is also defined at tests/a/x_test.cpp:6"),
              std::string::npos)
        << output;
    // The same text under two directories gives both files the namespace x_test. That is reported
    // against the file without a line number.
    output = check(temp.path(), {{"tests/a/x_test.cpp", a}, {"tests/b/x_test.cpp", a}});
    EXPECT_NE(output.find("tests/b/x_test.cpp: error: its namespace x_test is also that of tests/a/x_test.cpp"),
              std::string::npos)
        << output;
}

TEST(TestNamespaces, TheConversionPutsAFilesCodeInItsNamespaceOnce)
{
    vxtest::TempDir temp;
    const fs::path file = temp.path() / "x_test.cpp";
    write(file,
          "// A test file.\n"
          "#include <gtest/gtest.h>\n"
          "\n"
          "extern char** environ;\n"
          "\n"
          "using namespace adv;\n"
          "\n"
          "namespace vxtest {\n"
          "namespace {\n"
          "\n"
          "int record(int n) { return n; }\n"
          "\n"
          "}  // namespace\n"
          "}  // namespace vxtest\n"
          "\n"
          "#include \"Later.h\"\n"
          "\n"
          "TEST(S, A) { EXPECT_EQ(record(1), 1); }\n");
    // In the converted file, extern stays at file scope, while the using-directive and the
    // anonymous namespace move into x_test. The vxtest wrapper becomes "using namespace vxtest;".
    // The code after #include "Later.h" gets a second x_test block, so the include stays outside
    // any namespace.
    const std::string expected =
        "// A test file.\n"
        "#include <gtest/gtest.h>\n"
        "\n"
        "extern char** environ;\n"
        "\n"
        "namespace x_test {\n"
        "\n"
        "using namespace vxtest;\n"
        "using namespace adv;\n"
        "\n"
        "namespace {\n"
        "\n"
        "int record(int n) { return n; }\n"
        "\n"
        "}  // namespace\n"
        "\n"
        "}  // namespace x_test\n"
        "\n"
        "#include \"Later.h\"\n"
        "\n"
        "namespace x_test {\n"
        "\n"
        "TEST(S, A) { EXPECT_EQ(record(1), 1); }\n"
        "\n"
        "}  // namespace x_test\n";
    const ToolRun first = runTool({"fix", file.string()}, temp.path());
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(vxtest::readFile(file.string()), expected);
    // The converted text must itself pass the check, not just match the expected text.
    EXPECT_EQ(check(temp.path(), {{"x_test.cpp", expected}}), "");

    // A second conversion of a converted file must succeed silently and change nothing; this is
    // what makes the conversion happen once.
    const ToolRun second = runTool({"fix", file.string()}, temp.path());
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.output, "");
    EXPECT_EQ(vxtest::readFile(file.string()), expected);
}

TEST(TestNamespaces, AFileTheConversionCannotMakeSafeIsLeftAsItIsAndNamed)
{
    vxtest::TempDir temp;
    const fs::path file = temp.path() / "x_test.cpp";
    const std::string text = std::string(kIncludes) +
                             "namespace {\nvoid* allocate(std::size_t size) { return std::malloc(size); }\n}\n"
                             "void* operator new(std::size_t size) { return allocate(size); }\n";
    write(file, text);
    const ToolRun run = runTool({"fix", file.string()}, temp.path());
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("x_test.cpp: error: not converted: line 8 belongs at file scope"), std::string::npos)
        << run.output;
    // On refusal, the file must be byte-for-byte as written.
    EXPECT_EQ(vxtest::readFile(file.string()), text);
}

TEST(TestNamespaces, AFailureNamesTheTestFileByItsPathInTheSourceTree)
{
    testing::TestPartResultArray failures;
    {
        // The reporter captures failures on this thread instead of failing this test. Its scope
        // ends before the assertions below, so those report normally.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        ADD_FAILURE() << "where";
    }
    // ASSERT stops the test here if nothing was captured, before GetTestPartResult(0) reads an
    // empty array.
    ASSERT_EQ(failures.size(), 1);
    // ADD_FAILURE records the file name from __FILE__. This passes only when the build names this
    // file by its path relative to the source tree.
    EXPECT_STREQ(failures.GetTestPartResult(0).file_name(), "tests/support/test_namespaces_test.cpp");
}

}  // namespace
}  // namespace test_namespaces_test
