/*
 * Finds the Wine prefixes of this user and turns Windows paths in them into host paths.
 * PrefixSystems::list gathers the prefixes with prefix_folders and reads each into a System: its
 * drives, ProgramData and the user's roaming folder. to_host then picks the drive by its letter
 * and joins the rest name by name, matching case against the disk. Questions to the machine go
 * through Disk and the functions in Host, which system_host fills in. The mount table decides
 * which drives are left out or count as removable, and JoinedPaths keeps joined answers while the
 * folders behind them stay unchanged.
 */
#include "platform/wine.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "core/lower_case.h"
#include "core/utf8.h"

namespace tessary::platform::wine {
namespace {

namespace fs = std::filesystem;
using disk::Disk;

// Other programs' small files (system.yml, the mount table) are read up to this much.
constexpr std::uint64_t kSmallFileLimit = 1ull << 20;
constexpr std::size_t kMountTableLimit = 4 << 20;

// statfs(2) magic numbers of the file systems a drive is never searched on:
// NFS, SMB, CIFS, SMB2, Coda, AFS, 9P, Ceph, ISO 9660, UDF.
constexpr std::array<unsigned long, 10> kUnsearchedMagic = {
    0x6969,     0x517B,     0xFF534D42, 0xFE534D42, 0x73757245,
    0x5346414F, 0x01021997, 0x00C36400, 0x9660,     0x15013346,
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes must be compared first, because std::equal reads as many characters of b as a has.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool has_control(std::string_view text) {
  // Works on code points rather than bytes: the second byte of "À" is 0x80, which taken alone
  // would look like a control character.
  while (!text.empty()) {
    const utf8::Decoded next = utf8::decode_next(text);
    if (next.code_point <= 0x1F || (next.code_point >= 0x7F && next.code_point <= 0x9F)) return true;
    text.remove_prefix(next.length);
  }
  return false;
}

// The path without a trailing separator, "." or ".." steps.
fs::path clean(const fs::path& path) {
  // Works on the text alone and follows no links: "/a/./b/../c/" becomes "/a/c/", whose file name
  // is empty, and then "/a/c". The root keeps its slash.
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

// The entries of a folder that are folders or links to folders.
std::vector<fs::path> subfolders(Disk& disk, const fs::path& folder) {
  // An unreadable folder gives an empty list, so callers need not test for it. No entry is
  // filtered out here, and the Lutris game files are listed through this too.
  std::vector<fs::path> found;
  const auto entries = disk.read_dir(folder);
  if (!entries) return found;
  for (const auto& entry : *entries) found.push_back(folder / entry.name);
  return found;
}

// Mount points in the mount table write a space, tab, newline and backslash
// as octal escapes.
std::string unescape_mount_point(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::all_of(text.begin() + i + 1, text.begin() + i + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      // Three octal digits make one byte: "\040" is 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash
      // without three such digits after it is copied as it stands.
      out.push_back(
          static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    // Several spaces in a row count as one gap, so no word is empty and the fields keep their
    // positions.
    const std::size_t end = std::min(line.find(' ', start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

std::string_view trim_blanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

bool lies_under(const std::string& path, const std::string& mount_point) {
  // The root needs its own case: the test below wants a slash after the mount point, and in
  // "/home" an "h" follows the first character.
  if (mount_point == "/") return path.starts_with('/');
  // The slash keeps neighbours apart: "/media/a" lies under "/media", "/media2" does not.
  return path == mount_point || (path.starts_with(mount_point) && path[mount_point.size()] == '/');
}

std::optional<std::string> read_small_file(Disk& disk, const fs::path& path) {
  // One byte more than the limit is asked for, so a file that is too large shows itself and is
  // refused instead of being cut short.
  auto bytes = disk.read_range(path, 0, kSmallFileLimit + 1);
  if (!bytes || bytes->size() > kSmallFileLimit) return std::nullopt;
  return utf8::decode_lossy(disk::text_of(*bytes));
}

std::string mount_table() {
  std::ifstream file("/proc/self/mountinfo", std::ios::binary);
  std::string text;
  char chunk[16384];
  // Files in /proc report no useful size, so this reads until the end. The last short read puts
  // the stream into a failed state, but gcount() still tells how many bytes came. An unreadable
  // table gives an empty text, in which no mount is found.
  while (file && text.size() < kMountTableLimit) {
    file.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<std::size_t>(file.gcount()));
  }
  return text;
}

bool not_searched_on_host(const fs::path& folder) {
  // The mount table tells a network mount by text alone, before anything
  // touches a folder that a dead server could make hang.
  if (const auto type = mount_type_of(mount_table(), clean(folder)); type && is_unsearched_type(*type))
    return true;
  // A link further down may still lead into one; statfs sees where it ends.
  struct statfs facts {};
  int result;
  // A signal may interrupt the call, which says nothing about the folder, so it is asked again.
  do {
    result = ::statfs(folder.c_str(), &facts);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return true;  // a drive whose folder is not there is no drive
  // The field's type is signed and differs in width between platforms. Keeping the low 32 bits
  // lets 0xFF534D42 match even where it was read as a negative number.
  const auto magic = static_cast<unsigned long>(facts.f_type) & 0xFFFFFFFFul;
  return std::find(kUnsearchedMagic.begin(), kUnsearchedMagic.end(), magic) != kUnsearchedMagic.end();
}

std::optional<fs::path> read_link_on_host(const fs::path& link) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    // readlink cuts a long target without saying so. A result that fills the buffer may be such a
    // cut, so the buffer doubles, from 256 to 512 and on, until there is room to spare.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return fs::path(target);
    }
    target.resize(target.size() * 2);
  }
}

Drive drive_of(const Host& host, char letter, const fs::path& root) {
  return Drive{letter, root, !host.removable(root)};
}

// The drive map: "<letter>:" links in dosdevices, C to Z. Other entries
// ("c::" raw devices, "com1", "unc/") are not drives. A prefix without
// dosdevices (Wine makes it on first start) still has drive_c as its C:.
std::vector<Drive> drives_of(Disk& disk, const Host& host, const fs::path& prefix) {
  std::vector<Drive> drives;
  const fs::path devices = prefix / "dosdevices";
  const auto entries = disk.read_dir(devices);
  if (!entries) {
    const fs::path drive_c = prefix / "drive_c";
    // drive_c stands in only where dosdevices does not exist; one that exists but cannot be read
    // gives no drives.
    if (!disk.exists(devices) && !host.not_searched(drive_c)) drives.push_back(drive_of(host, 'c', drive_c));
    return drives;
  }
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    if (name.size() != 2 || name[1] != ':' || !is_ascii_letter(name[0])) continue;
    const char letter = ascii_lower(name[0]);
    if (letter < 'c') continue;
    const auto target = host.read_link(devices / name);
    if (!target || target->empty()) continue;
    // A relative target counts from the folder that holds the link: "../drive_c" in dosdevices
    // leads to the prefix's own drive_c.
    const fs::path root = clean(target->is_absolute() ? *target : devices / *target);
    // Must come before drive_of, whose question about removable media resolves the folder on disk
    // and could hang on a dead network mount.
    if (host.not_searched(root)) continue;
    drives.push_back(drive_of(host, letter, root));
  }
  // On a case-sensitive disk "c:" and "C:" can both be there. Sorting makes them neighbours, as
  // std::unique needs, and its being stable keeps the one that was listed first.
  std::stable_sort(drives.begin(), drives.end(),
                   [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  drives.erase(std::unique(drives.begin(), drives.end(),
                           [](const Drive& a, const Drive& b) { return a.letter == b.letter; }),
               drives.end());
  return drives;
}

// The user's AppData\Roaming: under the user named by $USER (as Wine names
// it), else under the first user folder other than Public that has one.
std::optional<fs::path> app_data_of(Disk& disk, const Host& host, const fs::path& drive_c) {
  const fs::path users = join_windows(disk, drive_c, "users");
  std::vector<std::string> names;
  if (const auto user = host.environment("USER");
      user && !user->empty() && user->find('/') == std::string::npos) {
    // Put first so that it wins over the listed folders. The listing may name it again, which
    // costs a second look and changes nothing.
    names.push_back(*user);
  }
  if (const auto entries = disk.read_dir(users)) {
    for (const auto& entry : *entries) {
      if (!equal_ignoring_ascii_case(entry.name, "Public")) names.push_back(entry.name);
    }
  }
  for (const std::string& name : names) {
    // join_windows would drop such a name and look for AppData directly in the users folder.
    if (name == "." || name == "..") continue;
    const fs::path roaming = join_windows(disk, users, name + "\\AppData\\Roaming");
    if (disk.exists(roaming)) return roaming;
  }
  return std::nullopt;
}

}  // namespace

namespace {

struct Mount {
  std::string point;
  std::string type;
};

// The mount that holds the path: the longest mount point above it.
std::optional<Mount> mount_of(std::string_view mountinfo, const fs::path& path) {
  // Compared as text, so the path should be absolute and clean. For "/home/a" both "/" and "/home"
  // fit, and the longer one wins with 5 characters over 1.
  const std::string wanted = path.string();
  std::optional<Mount> found;
  std::size_t longest = 0;
  while (!mountinfo.empty()) {
    const std::size_t end = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string_view> words = words_of(line);
    // The number of optional fields varies, so the type is found from the dash: "36 35 0:40 /
    // /mnt/a rw shared:1 - nfs srv:/x rw" gives "/mnt/a" and "nfs". Lines without these parts are
    // skipped.
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || dash == words.end() || std::next(dash) == words.end()) continue;
    const std::string mount_point = unescape_mount_point(words[4]);
    // Among equal mount points the later one is mounted over the earlier.
    if (lies_under(wanted, mount_point) && mount_point.size() >= longest) {
      longest = mount_point.size();
      found = Mount{mount_point, std::string(*std::next(dash))};
    }
  }
  return found;
}

// A scalar of a YAML line's value: quoted, or plain up to a comment; none
// when empty.
std::optional<std::string> yaml_scalar(std::string_view value) {
  value = trim_blanks(value);
  // The length test keeps a lone quote from serving as both its opening and its closing one.
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
    std::string inner(value.substr(1, value.size() - 2));
    if (value.front() == '\'') {
      // A single-quoted scalar writes its quote twice.
      for (std::size_t at = inner.find("''"); at != std::string::npos; at = inner.find("''", at + 1)) {
        // The search goes on behind the quote that stays, so four quotes in a row become two and
        // not one.
        inner.erase(at, 1);
      }
    }
    if (inner.empty()) return std::nullopt;
    return inner;
  }
  // A "#" begins a comment only after a space: "/games # mine" gives "/games", while "/a#b" stays
  // whole.
  value = trim_blanks(value.substr(0, value.find(" #")));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// The next line of a YAML text, without its line break.
std::string_view next_line(std::string_view& text) {
  // The caller's text is shortened past the line, so looping until it is empty visits each line
  // once.
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<std::string> mount_type_of(std::string_view mountinfo, const fs::path& path) {
  const auto mount = mount_of(mountinfo, path);
  if (!mount) return std::nullopt;
  return mount->type;
}

std::optional<std::string> mount_point_of(std::string_view mountinfo, const fs::path& path) {
  const auto mount = mount_of(mountinfo, path);
  if (!mount) return std::nullopt;
  return mount->point;
}

bool is_removable_mount_point(std::string_view mount_point) {
  // "/media/stick" and "/run/media/user/stick" count as removable; a mount on "/media" or
  // "/run/media" itself does not.
  const std::string point(mount_point);
  return (lies_under(point, "/media") && point != "/media") ||
         (lies_under(point, "/run/media") && point != "/run/media");
}

bool is_unsearched_type(std::string_view type) {
  // Names must match in full. The "fuse." entries matter because all FUSE file systems share one
  // statfs number, which cannot tell a network one from a local one.
  static constexpr std::array<std::string_view, 20> kTypes = {
      "nfs",
      "nfs4",
      "cifs",
      "smb3",
      "smbfs",
      "ncpfs",
      "afs",
      "ceph",
      "glusterfs",
      "9p",
      "davfs",
      "fuse.sshfs",
      "fuse.rclone",
      "fuse.davfs",
      "fuse.s3fs",
      "fuse.smbnetfs",
      "fuse.curlftpfs",
      "fuse.gvfsd-fuse",
      "iso9660",
      "udf",
  };
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

std::optional<std::string> lutris_game_path(std::string_view system_yml) {
  constexpr std::string_view kKey = "game_path:";
  while (!system_yml.empty()) {
    const std::string_view line = next_line(system_yml);
    const std::size_t start = line.find_first_not_of(' ');
    // The key is accepted at any indentation. The first line that has it decides, and an empty
    // value there gives none.
    if (start == std::string_view::npos || !line.substr(start).starts_with(kKey)) continue;
    return yaml_scalar(line.substr(start + kKey.size()));
  }
  return std::nullopt;
}

std::optional<std::string> lutris_game_prefix(std::string_view game_yml) {
  constexpr std::string_view kKey = "prefix:";
  bool in_game = false;
  std::size_t indent = std::string_view::npos;  // of the game section's own keys
  while (!game_yml.empty()) {
    const std::string_view line = next_line(game_yml);
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos || line[start] == '#') continue;
    if (start == 0) {
      // A line without indentation starts a new section, which also ends the game section. The
      // indentation is forgotten with it, since the next section may use another.
      in_game = trim_blanks(line.substr(0, line.find(" #"))) == "game:";
      indent = std::string_view::npos;
      continue;
    }
    if (!in_game) continue;
    // The first key of the section sets the depth. With "exe:" at two spaces, a "prefix:" at two
    // is taken and one at four, inside a nested section, is not.
    if (indent == std::string_view::npos) indent = start;
    if (start == indent && line.substr(start).starts_with(kKey))
      return yaml_scalar(line.substr(start + kKey.size()));
  }
  return std::nullopt;
}

Host system_host() {
  Host host;
  host.environment = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // A variable that is set but empty is returned as an empty text, so callers that need a value
    // test for that as well.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  host.read_link = read_link_on_host;
  host.not_searched = not_searched_on_host;
  host.removable = [](const fs::path& folder) {
    // Where the folder leads: a drive's link may point at a link to the stick.
    std::error_code error;
    const fs::path resolved = fs::canonical(folder, error);
    // When the folder cannot be resolved, its path as written is looked up instead.
    const auto point = mount_point_of(mount_table(), error ? clean(folder) : resolved);
    return point && is_removable_mount_point(*point);
  };
  host.identity = [](const fs::path& folder) -> std::optional<fs::path> {
    std::error_code error;
    // Two paths that lead to one folder through links resolve to the same text, by which
    // prefix_folders tells duplicates.
    fs::path resolved = fs::canonical(folder, error);
    if (error) return std::nullopt;
    return resolved;
  };
  return host;
}

std::vector<fs::path> prefix_folders(Disk& disk, const Host& host) {
  // Candidates are gathered here without checks, in order of preference; the loop at the end drops
  // the unfit ones and keeps the first of any duplicates.
  std::vector<fs::path> places;
  if (const auto prefix = host.environment("WINEPREFIX")) places.emplace_back(*prefix);
  if (const auto home_text = host.environment("HOME"); home_text && !home_text->empty()) {
    const fs::path home(*home_text);
    places.push_back(home / ".wine");
    for (fs::path& folder : subfolders(disk, home / "Games")) places.push_back(std::move(folder));
    if (const auto yml = read_small_file(disk, home / ".config/lutris/system.yml")) {
      if (const auto games = lutris_game_path(*yml)) {
        for (fs::path& folder : subfolders(disk, *games)) places.push_back(std::move(folder));
      }
    }
    // A Lutris game whose prefix lies outside the games folder names it only here.
    for (const char* games : {".config/lutris/games", ".local/share/lutris/games"}) {
      for (const fs::path& file : subfolders(disk, home / games)) {
        if (file.extension() != ".yml") continue;
        if (const auto yml = read_small_file(disk, file)) {
          if (auto prefix = lutris_game_prefix(*yml)) places.emplace_back(std::move(*prefix));
        }
      }
    }
    for (const char* bottles :
         {".local/share/bottles/bottles", ".var/app/com.usebottles.bottles/data/bottles/bottles"}) {
      for (fs::path& folder : subfolders(disk, home / bottles)) places.push_back(std::move(folder));
    }
    // The first two often lead to the same folder through a link; the duplicates fall out below.
    for (const char* steam :
         {".local/share/Steam", ".steam/steam", ".var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
      for (const fs::path& game : subfolders(disk, home / steam / "steamapps/compatdata")) {
        places.push_back(game / "pfx");
      }
    }
  }
  if (const auto list = host.environment("TESSARY_WINE_PREFIXES")) {
    std::string_view rest = *list;
    while (true) {
      const std::size_t colon = rest.find(':');
      // Empty parts are skipped: "/a::/b" gives "/a", then nothing for the part between the
      // colons, then "/b".
      if (colon != 0 && !rest.empty()) places.emplace_back(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }

  std::vector<fs::path> prefixes;
  std::set<fs::path> seen;
  for (const fs::path& place : places) {
    // Drops relative paths, among them an empty WINEPREFIX, and folders without a drive_c.
    if (!place.is_absolute() || !disk.exists(place / "drive_c")) continue;
    const fs::path folder = clean(place);
    // The resolved path serves only for the comparison; the list gets the path as it was found. A
    // folder that cannot be resolved is compared by its own text.
    if (!seen.insert(host.identity(folder).value_or(folder)).second) continue;
    prefixes.push_back(folder);
  }
  return prefixes;
}

System read_system(Disk& disk, const Host& host, const fs::path& prefix) {
  System system;
  system.prefix = prefix;
  system.drives = drives_of(disk, host, prefix);
  const fs::path drive_c = prefix / "drive_c";
  // This path is given whether or not the folder exists, while app_data is none unless its folder
  // was found.
  system.program_data = join_windows(disk, drive_c, "ProgramData");
  system.app_data = app_data_of(disk, host, drive_c);
  return system;
}

PrefixSystems::PrefixSystems(Disk& disk, Host host) : disk_(disk), host_(std::move(host)) {}

std::vector<System> PrefixSystems::list() {
  // Everything is read anew on each call, so prefixes and drives that came or went since the last
  // one are seen.
  std::vector<System> systems;
  for (const fs::path& prefix : prefix_folders(disk_, host_))
    systems.push_back(read_system(disk_, host_, prefix));
  return systems;
}

Systems& host_systems() {
  // The disk is declared first because the systems keep a reference to it: statics are destroyed
  // in reverse order, so it outlives them.
  static disk::SystemDisk disk;
  static PrefixSystems systems(disk, system_host());
  return systems;
}

std::optional<fs::path> to_host(Disk& disk, const System& system, std::string_view windows_path) {
  // A full path needs a letter, a colon and a separator. "C:game" and "\\server\share" are
  // refused, since neither names a place from a drive's root.
  if (windows_path.size() < 3 || !is_ascii_letter(windows_path[0]) || windows_path[1] != ':' ||
      (windows_path[2] != '\\' && windows_path[2] != '/')) {
    return std::nullopt;
  }
  // A NUL would end the host path early and name another file.
  if (has_control(windows_path)) return std::nullopt;
  const char letter = ascii_lower(windows_path[0]);
  const auto drive = std::find_if(system.drives.begin(), system.drives.end(),
                                  [&](const Drive& d) { return d.letter == letter; });
  if (drive == system.drives.end()) return std::nullopt;
  // The first three characters are the drive, so "C:\Users\x" joins "Users\x" to the root of drive
  // c. The result need not exist.
  return join_windows(disk, drive->root, windows_path.substr(3));
}

namespace {

// join_windows, noting each folder whose entries the answer was matched
// against when `looked_in` is given.
fs::path join_noting(Disk& disk, const fs::path& folder, std::string_view relative,
                     std::vector<fs::path>* looked_in) {
  std::vector<std::string_view> components;
  while (!relative.empty()) {
    const std::size_t end = std::min(relative.find_first_of("\\/"), relative.size());
    const std::string_view component = relative.substr(0, end);
    relative.remove_prefix(std::min(end + 1, relative.size()));
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // A ".." takes back the name before it and is dropped when there is none, so "..\..\a" stays
      // at a in the given folder.
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  fs::path current = folder;
  bool matching = true;
  for (const std::string_view component : components) {
    // Noted before the look, because a found name and an absent one both depend on what this
    // folder holds.
    if (matching && looked_in != nullptr) looked_in->push_back(current);
    // The exact spelling is tried first, which saves reading the folder and prefers "foo" over
    // "Foo" where both exist. Otherwise "USERS\bob" finds "Users" by its lower-case form and goes
    // on from there. Once a name is not found, the rest is appended as written without asking the
    // disk again.
    if (matching && !disk.exists(current / component)) {
      matching = false;
      if (const auto entries = disk.read_dir(current)) {
        const std::string wanted = lower_case(component);
        const auto entry = std::find_if(entries->begin(), entries->end(), [&](const disk::DirEntry& e) {
          return lower_case(e.name) == wanted;
        });
        if (entry != entries->end()) {
          current /= entry->name;
          matching = true;
          continue;
        }
      }
    }
    current /= component;
  }
  return current;
}

}  // namespace

fs::path join_windows(Disk& disk, const fs::path& folder, std::string_view relative) {
  return join_noting(disk, folder, relative, nullptr);
}

fs::path JoinedPaths::join(Disk& disk, const fs::path& folder, std::string_view relative) {
  const auto key = std::make_pair(folder, std::string(relative));
  if (const auto kept = kept_.find(key); kept != kept_.end()) {
    // The answer holds only while each folder it was matched in has the stamp it had then; one
    // without a stamp counts as changed. A path with no names in it looked in no folder and stays
    // valid.
    const bool still =
        std::all_of(kept->second.looked_in.begin(), kept->second.looked_in.end(), [&](const auto& entry) {
          const auto stamp = disk.stamp(entry.first);
          return stamp && *stamp == entry.second;
        });
    if (still) return kept->second.answer;
    kept_.erase(kept);
  }
  // Taken before the look: a folder that changed after it shows a time too
  // recent to be kept.
  const auto look = std::chrono::system_clock::now();
  std::vector<fs::path> looked_in;
  fs::path answer = join_noting(disk, folder, relative, &looked_in);
  Kept kept{{}, answer};
  for (const fs::path& path : looked_in) {
    auto stamp = disk.stamp(path);
    // The answer is still returned, but not kept: a later change to such a folder might not show
    // in its stamp.
    if (!stamp || !disk::settled(*stamp, look)) return answer;
    kept.looked_in.emplace_back(path, *stamp);
  }
  kept_.insert_or_assign(key, std::move(kept));
  return answer;
}

}  // namespace tessary::platform::wine
