// consumer FILE: a program built against the installed splitter library,
// as any host is (by pkg-config or by find_package).  It writes FILE with
// bytes of every value, has Tolvex cut it into volumes of 20 lines, and
// checks the result and that the volumes exist.  Prints the number of
// volumes; exit status 0 when all is well.
#include <tolvex32.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: consumer FILE\n", stderr);
    return 2;
  }
  const std::string file = argv[1];
  {
    std::ofstream out(file, std::ios::binary);
    std::uint32_t state = 12345;
    for (int i = 0; i < 5000; ++i) {
      state = state * 1103515245u + 12345u;
      out.put(static_cast<char>(state >> 24));
    }
    if (!out) {
      std::fprintf(stderr, "consumer: %s cannot be written\n", file.c_str());
      return 1;
    }
  }
  const std::string command = "-n -m 20 " + file;
  char buffer[8192];
  const int32_t result = Tolvex(0, command.c_str(), buffer, sizeof buffer);
  if (result != TOLVEX_RUN_OK) {
    std::fprintf(stderr, "consumer: Tolvex(\"%s\") gave %d:\n%s\n", command.c_str(), result, buffer);
    return 1;
  }
  int volumes = 0;
  for (char name[32];; ++volumes) {
    std::snprintf(name, sizeof name, ".I%02d", volumes + 1);
    if (!std::filesystem::is_regular_file(file + name)) break;
  }
  if (volumes < 2) {
    std::fprintf(stderr, "consumer: %d volumes of %s found:\n%s\n", volumes, file.c_str(), buffer);
    return 1;
  }
  std::printf("%d\n", volumes);
  return 0;
}
