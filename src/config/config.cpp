#include "config/config.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

#include "common/text/quote.hpp"

namespace tarvex::config {

namespace {

using Json = nlohmann::ordered_json;

// Member names match field names without regard to case. Besides ASCII, two
// characters fold onto ASCII letters: KELVIN SIGN onto k and LONG S onto s.
std::string foldName(std::string_view name) {
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (name.substr(i, 3) == "\xE2\x84\xAA") {
      folded.push_back('k');
      i += 2;
    } else if (name.substr(i, 2) == "\xC5\xBF") {
      folded.push_back('s');
      i += 1;
    } else if (c >= 'A' && c <= 'Z') {
      folded.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      folded.push_back(c);
    }
  }
  return folded;
}

std::string typeName(const Json& value) {
  if (value.is_number()) {
    return "number";
  }
  return value.type_name();  // "string", "boolean", "array", "object", "null"
}

Error typeError(const Json& value, std::string_view field, std::string_view type) {
  return Error::New("json: cannot unmarshal " + typeName(value) + " into Config." +
                    std::string(field) + " of type " + std::string(type));
}

// A JSON null leaves a text unchanged.
Status decodeText(const Json& value, std::string_view field, std::string& target) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_string()) {
    return std::unexpected(typeError(value, field, "string"));
  }
  target = value.get<std::string>();
  return {};
}

// A JSON null empties the list; a null element is an empty text.
Status decodeList(const Json& value, std::string_view field, std::vector<std::string>& target) {
  if (value.is_null()) {
    target.clear();
    return {};
  }
  if (!value.is_array()) {
    return std::unexpected(typeError(value, field, "[]string"));
  }
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const Json& element : value) {
    std::string text;
    if (auto status = decodeText(element, field, text); !status) {
      return status;
    }
    list.push_back(std::move(text));
  }
  target = std::move(list);
  return {};
}

Status decodeMember(const std::string& name, const Json& value, Config& config) {
  const std::string key = foldName(name);
  if (key == "name") return decodeText(value, "Name", config.Name);
  if (key == "tagline") return decodeText(value, "Tagline", config.Tagline);
  if (key == "description") return decodeText(value, "Description", config.Description);
  if (key == "url") return decodeText(value, "Url", config.Url);
  if (key == "support") return decodeText(value, "Support", config.Support);
  if (key == "email") return decodeText(value, "Email", config.Email);
  if (key == "author") return decodeText(value, "Author", config.Author);
  if (key == "platforms") return decodeList(value, "Platforms", config.Platforms);
  if (key == "version") return decodeText(value, "Version", config.Version);
  return {};
}

// The JSON reader's description without its internal exception tag.
std::string describe(const std::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string::npos) {
      text.erase(0, end + 2);
    }
  }
  return text;
}

Status decode(std::string_view document, Config& config) {
  Json root;
  try {
    root = Json::parse(document.begin(), document.end());
  } catch (const std::exception& e) {
    return std::unexpected(Error::New(describe(e)));
  }
  if (root.is_null()) {
    return {};
  }
  if (!root.is_object()) {
    return std::unexpected(
        Error::New("json: cannot unmarshal " + typeName(root) + " into value of type Config"));
  }
  // Members apply in document order; a later one with the same name wins.
  for (const auto& [name, value] : root.items()) {
    if (auto status = decodeMember(name, value, config); !status) {
      return status;
    }
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<const Config>> New(std::string_view document) {
  // Not make_shared: in unoptimised MinGW builds its deleter lookup emits a
  // copy of type_info::operator== that clashes with the static libstdc++.
  std::shared_ptr<Config> config(new Config());
  if (auto status = decode(document, *config); !status) {
    return std::unexpected(Error::Wrap("parsing config.json", status.error()));
  }
  if (config->Platforms.empty()) {
    return Fail("config.json: no platforms defined");
  }
  if (config->Version.empty()) {
    return Fail("config.json: no version defined");
  }
  if (!isValidVersion(config->Version)) {
    return Fail("config.json: invalid version " + text::Quote(config->Version));
  }
  return std::shared_ptr<const Config>(std::move(config));
}

}  // namespace tarvex::config
