// json_limit INPUT OUTPUT: each spill line of INPUT parsed with simdjson and
// written back to OUTPUT as the framework's compact writer writes it. What a
// job that reads every line and writes one back cannot go below; the bench
// times it as a whole process beside `ardonel digitize`.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <simdjson.h>

#include "SortedCompactWriter.hh"

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

bool is_blank(const std::string& line) {
  return line.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

int rewrite(std::istream& input, std::FILE* output) {
  simdjson::dom::parser parser;
  std::string line, text;
  long line_number = 0;
  while (std::getline(input, line)) {
    ++line_number;
    if (is_blank(line)) continue;
    simdjson::dom::element document;
    if (const auto error = parser.parse(line).get(document)) {
      std::cerr << "json_limit: line " << line_number << ": " << simdjson::error_message(error)
                << "\n";
      return 1;
    }
    text.clear();
    NEBU::SortedCompactWriter::append(document, text);
    text.push_back('\n');
    if (std::fwrite(text.data(), 1, text.size(), output) != text.size()) {
      std::cerr << "json_limit: cannot write the output\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: json_limit INPUT OUTPUT\n";
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  std::unique_ptr<std::FILE, FileCloser> output(std::fopen(argv[2], "wb"));
  if (!input || !output) {
    std::cerr << "json_limit: cannot open " << (input ? argv[2] : argv[1]) << "\n";
    return 2;
  }
  std::setvbuf(output.get(), nullptr, _IOFBF, kBufferBytes);
  const int status = rewrite(input, output.get());
  if (std::fclose(output.release()) != 0 && status == 0) {
    std::cerr << "json_limit: cannot write the output\n";
    return 1;
  }
  return status;
}
