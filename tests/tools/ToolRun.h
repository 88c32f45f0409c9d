#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// One run of the lumicarve program: its exit status (-1 when it did not exit) and its two
// output streams apart.
struct CToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `lumicarve ARGUMENTS` in dir, with `input` on its standard input.
inline CToolRun RunLumicarve(const std::filesystem::path& dir, const std::string& arguments,
                             const std::string& input = "") {
  auto read = [](const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream s;
    s << file.rdbuf();
    return s.str();
  };
  std::ofstream(dir / "in.txt", std::ios::binary) << input;
  const std::string command = "cd '" + dir.string() + "' && '" LUMICARVE_TOOL "' " + arguments +
                              " <in.txt >out.txt 2>err.txt";
  const int status = std::system(command.c_str());
  CToolRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read(dir / "out.txt");
  run.err = read(dir / "err.txt");
  return run;
}
