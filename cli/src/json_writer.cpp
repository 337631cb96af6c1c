/*
 * Builds indented JSON text in one string as calls arrive. Each value call first runs
 * before_value, which writes the comma and line break its container needs. begin_object and
 * begin_array push a per-container flag saying nothing has been written into it yet, and the end
 * calls pop that flag. key sets after_key_ so the value that follows stays on the key's line.
 * Calls must nest properly, and finish appends the closing newline and hands over the string.
 */
#include "json_writer.hpp"

#include <norq_profile_support/json_text.hpp>

#include <fmt/format.h>

#include <cmath>

namespace norq_cli {

void JsonWriter::newline() {
  out_ += '\n';
  // Indents by two spaces per open container, so a value at depth 2 is indented four spaces.
  out_.append(2 * first_.size(), ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  newline();
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

void JsonWriter::close(char bracket) {
  // An empty container closes right after its opening bracket, giving {} or [] with no line break
  // inside.
  const bool empty = first_.back();
  first_.pop_back();
  if (!empty) newline();
  out_ += bracket;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  value(name);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  before_value();
  norq_profile::support::append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::integer(std::uint64_t number) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", number);
  return *this;
}

JsonWriter& JsonWriter::signed_integer(std::int64_t number) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", number);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  if (!std::isfinite(number)) return null();
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", number);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

std::string JsonWriter::finish() {
  out_ += '\n';
  return std::move(out_);
}

}  // namespace norq_cli
