#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/app_paths.h"

namespace tessary::platform::secret_store {

namespace {

constexpr const char* kTargetAttribute = "target";
constexpr std::uint64_t kBlobLimit = std::uint64_t{1} << 32;

const SecretSchema* schema() {
  static const std::string name = std::string(platform::kIdentifier) + ".Credential";
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = name.c_str();
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kTargetAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

constexpr const char* kNoKeyring = "no keyring (Secret Service) is running";

// Whether the failure is that nobody can answer for the keyring: no session
// bus, or nothing on it owns or can start the secrets name.
bool no_keyring(const GError* error) {
  if (error->domain == G_DBUS_ERROR)
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER;
  if (error->domain != G_IO_ERROR) return false;
  GError* reaching = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &reaching);
  if (bus != nullptr) g_object_unref(bus);
  if (reaching != nullptr) g_error_free(reaching);
  return bus == nullptr;
}

}  // namespace

// Every failure names the keyring: the libraries' own texts ("Object does
// not exist at path …") do not say what was asked. Storing, a keyring that
// has no collection to store into (one started without a login keyring)
// counts as no keyring at all.
IoError keyring_error(GError* error, bool storing) {
  if (error == nullptr) return IoError{IoErrorKind::Other, "the keyring (Secret Service) failed", {}};
  IoError e{IoErrorKind::Other, std::string("the keyring (Secret Service) failed: ") + error->message, {}};
  if (no_keyring(error)) {
    e = IoError{IoErrorKind::NotFound, kNoKeyring, {}};
  } else if (storing && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
    e = IoError{
        IoErrorKind::NotFound,
        std::string("the keyring (Secret Service) has no collection to keep it in: ") + error->message,
        {}};
  }
  g_error_free(error);
  return e;
}

namespace {

// D-Bus carries only UTF-8 text; anything else could never name an item.
IoResult<std::string> checked_target(std::string_view target) {
  std::string text(target);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
      text.find('\0') != std::string::npos)
    return fail(IoError::invalid_input("a target name"));
  return text;
}

struct ListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

}  // namespace

IoResult<std::vector<std::string>> SecretStore::list(std::string_view prefix) {
  GError* error = nullptr;
  std::unique_ptr<GList, ListFree> items(
      secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, nullptr));
  if (error != nullptr) return fail(keyring_error(error, false));
  std::vector<std::string> names;
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
    auto* target = static_cast<const char*>(g_hash_table_lookup(attributes, kTargetAttribute));
    if (target != nullptr && std::string_view(target).starts_with(prefix)) names.emplace_back(target);
    g_hash_table_unref(attributes);
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

IoResult<std::optional<std::string>> SecretStore::read(std::string_view target) {
  IoResult<std::string> name = checked_target(target);
  if (!name) return fail(name.error());
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, kTargetAttribute, name->c_str(), nullptr);
  if (error != nullptr) return fail(keyring_error(error, false));
  if (value == nullptr) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::optional<std::string> blob(std::string(bytes != nullptr ? bytes : "", length));
  secret_value_unref(value);
  return blob;
}

IoStatus SecretStore::write(std::string_view target, std::string_view blob) {
  if (blob.size() >= kBlobLimit) return fail(IoError::invalid_input("too long"));
  IoResult<std::string> name = checked_target(target);
  if (!name) return fail(name.error());
  SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "text/plain");
  GError* error = nullptr;
  // The item's label is what keyring managers show; the name says whose it is.
  gboolean stored =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, name->c_str(), value, nullptr,
                                        &error, kTargetAttribute, name->c_str(), nullptr);
  secret_value_unref(value);
  if (!stored) return fail(keyring_error(error, true));
  return ok_unit;
}

IoStatus SecretStore::remove(std::string_view target) {
  IoResult<std::string> name = checked_target(target);
  if (!name) return fail(name.error());
  GError* error = nullptr;
  // Answers false without an error when nothing matched: nothing to delete.
  secret_password_clear_sync(schema(), nullptr, &error, kTargetAttribute, name->c_str(), nullptr);
  if (error != nullptr) return fail(keyring_error(error, false));
  return ok_unit;
}

}  // namespace tessary::platform::secret_store
