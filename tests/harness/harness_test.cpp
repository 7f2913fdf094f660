// Runs the harness executable as a script would and reads its output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// Puts env in front of the command, so the shell sets it for the harness alone. Standard error is
// dropped, which keeps log lines out of the compared text.
std::string run_harness(const std::string& input, const std::string& env = "") {
  // Other test runs may share the temporary folder: name the input after this process.
  std::string script =
      ::testing::TempDir() + "harness_input_" + std::to_string(::getpid()) + ".txt";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the shell opens it.
  std::ofstream(script) << input;
  std::string command = env + " " + VELLORA_HARNESS + " < " + script + " 2>/dev/null";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0);
  return out;
}

// The exact order can be compared because the first three calls wait for their answers and the
// detached one is the last.
TEST(Harness, AnswersCallsLineByLine) {
  std::string out = run_harness(
      "# comment\n"
      "environment\n"
      "set_environment {\"target\":\"local\"}\n"
      "Stop {}\n"
      "&environment {}\n"
      "wait\n",
      "VELLORA_API_URL=http://127.0.0.1:8787/");
  EXPECT_EQ(out,
            "ok environment {\"target\":\"production\",\"base\":\"http://127.0.0.1:8787\","
            "\"switchable\":false,\"note\":null}\n"
            "error set_environment \"This build always talks to the deployed web side.\"\n"
            "error Stop \"Command Stop not found\"\n"
            "ok environment {\"target\":\"production\",\"base\":\"http://127.0.0.1:8787\","
            "\"switchable\":false,\"note\":null}\n");
}

}  // namespace
