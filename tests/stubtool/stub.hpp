#pragma once

// Puts copies of tarvex_stubtool under chosen names into a test folder and
// writes their instructions (see tests/stubtool/main.cpp).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/program.hpp"
#include "support/tempdir.hpp"

#ifdef _WIN32
#include <windows.h>

#include "common/text/wide.hpp"
#endif

namespace tarvex::testing {

// Instructions for one stub: name=value pairs, values as plain bytes.
using StubScript = std::vector<std::pair<std::string, std::string>>;

// The value written with the stub's escapes, so that any bytes fit on a line.
inline std::string StubEscape(std::string_view value) {
  std::string out;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string StubScriptText(const StubScript& script) {
  std::string text;
  for (const auto& [name, value] : script) {
    text += name + "=" + StubEscape(value) + "\n";
  }
  return text;
}

inline std::string StubProgram() { return SiblingProgram("tarvex_stubtool"); }

// Copies the stub into dir/<relative dir>/<name> (name.exe on Windows),
// writes its instructions beside it and gives the copy's absolute path.
inline std::string InstallStub(const TempDir& dir, std::string_view relative_dir,
                               std::string_view name, const StubScript& script) {
  namespace fs = std::filesystem;
  const fs::path source = U8Path(StubProgram());
  std::string base = std::string(relative_dir);
  if (!base.empty()) {
    base += "/";
  }
  base += name;
  dir.WriteFile(base + ".stub", StubScriptText(script));
  fs::path target = U8Path(dir.Join(base));
  if (source.extension() == ".exe") {
    target += ".exe";
  }
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << "copying the stub to " << PathString(target) << ": " << ec.message();
  return PathString(target);
}

// Sets (or, with nullopt, removes) a variable of this process's environment
// and puts the old value back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    old_ = get(name_);
    set(name_, value);
  }
  ~ScopedEnv() { set(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
#ifdef _WIN32
  static std::optional<std::string> get(const std::string& name) {
    std::wstring wide = text::Widen(name);
    DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
      return std::nullopt;
    }
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), size));
    return text::Narrow(value);
  }
  static void set(const std::string& name, const std::optional<std::string>& value) {
    std::wstring wide = text::Widen(name);
    SetEnvironmentVariableW(wide.c_str(), value ? text::Widen(*value).c_str() : nullptr);
  }
#else
  static std::optional<std::string> get(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
#endif
  std::string name_;
  std::optional<std::string> old_;
};

// The separator of entries of the executable search path.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

}  // namespace tarvex::testing
