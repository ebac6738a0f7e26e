// Output formats: records of named fields printed as an aligned table for a
// person, as CSV with a header line, or as one JSON object per line.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ztool {

enum class Format { kTable, kCsv, kJson };

// One field of a record.
struct Field {
  enum Kind { kNull, kBool, kNumber, kText };
  Kind kind = kNull;
  std::string text;  // the number's digits, or the text (UTF-8)
  bool flag = false;

  static Field Null() { return {}; }
  static Field Bool(bool b) { return {kBool, {}, b}; }
  static Field Number(std::string digits) { return {kNumber, std::move(digits)}; }
  static Field Int(long long n) { return Number(std::to_string(n)); }
  static Field Text(std::string s) { return {kText, std::move(s)}; }

  bool operator==(const Field &) const = default;
};

// Records with the same fields, printed in one format. The table is aligned
// over the rows of the first Flush; later rows keep those widths as far as
// they fit, so a stream of rows stays readable.
class Output {
 public:
  Output(Format format, std::vector<std::string> names, std::FILE *out = stdout);
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  void Row(std::vector<Field> fields);
  // Prints the rows held back (the header first, once) and flushes; throws
  // Failure when the output cannot be written.
  void Flush();

 private:
  std::string Cell(const Field &f) const;
  void PrintTable();
  void CsvHeader();

  Format format_;
  std::vector<std::string> names_;
  std::FILE *out_;
  bool header_done_ = false;
  std::vector<size_t> widths_;
  std::vector<std::vector<Field>> held_;
};

// A JSON string literal of the text, appended; a byte that is not part of
// well-formed UTF-8 becomes U+FFFD, so the result is always valid JSON.
void AppendJsonString(std::string &out, std::string_view s);
void AppendJsonField(std::string &out, const Field &f);
// One JSON object of the named fields, as the JSON format prints a record.
void AppendJsonObject(std::string &out, const std::vector<std::string> &names,
                      const std::vector<Field> &fields);

// An ISO 8601 UTC time with milliseconds, e.g. 2024-05-01T09:30:00.250Z,
// of the system clock now.
std::string UtcNow();
std::string UtcText(std::chrono::system_clock::time_point t);

}  // namespace ztool
