/*
 * Prints records as a table, CSV or JSON lines, and supplies the JSON writers that other code uses
 * on its own. CSV and JSON rows are handed to the stream as they come, while table rows are held
 * until Flush, because the column widths depend on them. Write errors surface only in Flush, so a
 * caller has to end with it to learn of them and to see a table at all.
 */
#include "output.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "args.h"
#include "utf8.h"

namespace ztool {
namespace {

// Control characters would move a terminal's cursor or split a line: in
// the table and CSV they show as \xNN.
std::string Visible(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Line breaks need no quoting here because Cell has already turned those in text fields into \x0A.
// Quotes are doubled: a"b becomes "a""b".
std::string CsvField(const std::string &s) {
  if (s.find_first_of(",\"") == std::string::npos && !s.starts_with(' ') &&
      !s.ends_with(' '))
    return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Columns a UTF-8 text takes on a terminal: one per code point.
size_t Width(const std::string &s) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte Cyrillic
  // letter adds one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

void AppendJsonString(std::string &out, std::string_view s) {
  out += '"';
  // Most texts need no escape and go in whole.
  const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; };
  size_t n = 0;
  while (n < s.size() && plain(static_cast<unsigned char>(s[n]))) ++n;
  out.append(s.substr(0, n));
  s.remove_prefix(n);
  // From the first special byte on, the text goes character by character. Each pass removes at
  // least one byte, so the loop ends even on malformed input.
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s.front());
    const size_t n = zentrik::Utf8Length(s);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[7];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else if (n == 0) {
      out += "\\uFFFD";  // a byte that is not UTF-8
      s.remove_prefix(1);
      continue;
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
      continue;
    }
    s.remove_prefix(1);
  }
  out += '"';
}

void AppendJsonField(std::string &out, const Field &f) {
  switch (f.kind) {
    case Field::kNull: out += "null"; break;
    case Field::kBool: out += f.flag ? "true" : "false"; break;
    // Goes out without quotes or escapes, so the text must already be valid JSON.
    case Field::kNumber: out += f.text; break;
    case Field::kText: AppendJsonString(out, f.text); break;
  }
}

void AppendJsonObject(std::string &out, const std::vector<std::string> &names,
                      const std::vector<Field> &fields) {
  out += '{';
  // The loop runs over the fields, so `names` must have at least as many entries. The object is
  // appended, and what `out` held before stays.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    AppendJsonString(out, names[i]);
    out += ':';
    AppendJsonField(out, fields[i]);
  }
  out += '}';
}

Output::Output(Format format, std::vector<std::string> names, std::FILE *out)
    : format_(format), names_(std::move(names)), out_(out) {}

std::string Output::Cell(const Field &f) const {
  switch (f.kind) {
    case Field::kNull:
      // A dash keeps a missing value visible in the table, while in CSV the cell stays empty.
      return format_ == Format::kTable ? "-" : "";
    case Field::kBool:
      return f.flag ? "true" : "false";
    case Field::kNumber:
      return f.text;
    case Field::kText:
      return Visible(f.text);
  }
  return {};
}

void Output::Row(std::vector<Field> fields) {
  if (format_ == Format::kTable) {
    held_.push_back(std::move(fields));
    return;
  }
  std::string line;
  if (format_ == Format::kCsv) {
    CsvHeader();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) line += ',';
      line += CsvField(Cell(fields[i]));
    }
  } else {
    AppendJsonObject(line, names_, fields);
  }
  std::fprintf(out_, "%s\n", line.c_str());
}

void Output::PrintTable() {
  if (!header_done_) {
    // Widths are measured once, on the first print, over the names and the rows held by then. A
    // row must not have more fields than there are names, since both are indexed alike.
    widths_.assign(names_.size(), 0);
    for (size_t i = 0; i < names_.size(); ++i) widths_[i] = Width(names_[i]);
    for (const auto &row : held_)
      for (size_t i = 0; i < row.size(); ++i)
        widths_[i] = std::max(widths_[i], Width(Cell(row[i])));
  }
  auto print = [&](const std::vector<std::string> &cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      line += cells[i];
      if (i + 1 == cells.size()) break;
      const size_t w = Width(cells[i]);
      // With a width of 5, a cell of 3 columns gets 4 spaces. A later cell wider than its column
      // still gets 2, so neighbours never touch. The last cell is not padded.
      line.append(w < widths_[i] ? widths_[i] - w + 2 : 2, ' ');
    }
    std::fprintf(out_, "%s\n", line.c_str());
  };
  if (!header_done_) {
    print(names_);
    header_done_ = true;
  }
  for (const auto &row : held_) {
    std::vector<std::string> cells;
    for (const Field &f : row) cells.push_back(Cell(f));
    print(cells);
  }
  held_.clear();
}

void Output::CsvHeader() {
  if (header_done_) return;
  std::string line;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i) line += ',';
    line += names_[i];
  }
  std::fprintf(out_, "%s\n", line.c_str());
  header_done_ = true;
}

void Output::Flush() {
  // An empty table still prints its header on the first Flush; later ones with no rows held print
  // nothing.
  if (format_ == Format::kTable && (!held_.empty() || !header_done_))
    PrintTable();
  // A header line even with no records, so a reader sees the fields.
  if (format_ == Format::kCsv) CsvHeader();
  // The stream's error flag stays set, so ferror also reports a row that failed to go out before
  // this call.
  if (std::fflush(out_) != 0 || std::ferror(out_))
    throw Failure(std::string("cannot write the output: ") + std::strerror(errno));
}

std::string UtcNow() { return UtcText(std::chrono::system_clock::now()); }

std::string UtcText(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = std::time_t(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, int(ms % 1000));
  return buf;
}

}  // namespace ztool
