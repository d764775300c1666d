/*
 * Builds the update check address and reads the server's JSON answer into an UpdateDescription.
 * The version, notes and date come from the top level. The url and signature come from the top
 * level, or, when a "platforms" object is present, only from the "{target}-{arch}" entry, and the
 * description is refused if the entry is missing.
 */
#include "desktop/updater/update_description.h"

#include "common/bounded_json.h"

namespace talvane::desktop {
namespace {

std::string text_of(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  // Missing or non-string values become "", so the required-field check at the end catches both.
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

void fill(std::string& text, const std::string& placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string update_endpoint(std::string endpoint_template, const std::string& target,
                            const std::string& arch, const std::string& current_version) {
  fill(endpoint_template, "{{target}}", target);
  fill(endpoint_template, "{{arch}}", arch);
  fill(endpoint_template, "{{current_version}}", current_version);
  return endpoint_template;
}

Result<UpdateDescription> parse_update_description(const std::string& body,
                                                   const std::string& target,
                                                   const std::string& arch) {
  auto json = parse_json_bounded(body);
  // Only a JSON object is accepted as an update description.
  if (!json.is_object()) return Error{"The update server's answer is not an update description"};
  UpdateDescription update;
  update.raw = json;
  update.version = text_of(json, "version");
  update.notes = text_of(json, "notes");
  update.pub_date = text_of(json, "pub_date");
  const nlohmann::json* source = &json;
  // Once "platforms" is an object, the top-level url and signature are never used, even when this
  // computer's entry lacks them.
  if (auto platforms = json.find("platforms"); platforms != json.end() && platforms->is_object()) {
    // For example, target "t" and arch "x86_64" look up the key "t-x86_64".
    auto mine = platforms->find(target + "-" + arch);
    if (mine == platforms->end() || !mine->is_object())
      return Error{"The update is not available for this computer"};
    source = &*mine;
  }
  update.url = text_of(*source, "url");
  update.signature = text_of(*source, "signature");
  if (update.version.empty() || update.url.empty() || update.signature.empty())
    return Error{"The update description has no version, package address or signature"};
  return update;
}

}  // namespace talvane::desktop
