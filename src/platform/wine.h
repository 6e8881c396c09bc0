#pragma once
// The Windows systems on this machine, as the game discovery sees them. On
// Linux the game runs under Wine, and every Wine prefix is one Windows system:
// its drive letters (the links in "dosdevices/"), its ProgramData and its
// APPDATA. A Windows path read from a system's own files ("C:\Program Files
// (x86)\World of Warcraft" in the Battle.net agent's database) means a host
// path only through that system's drive map; `to_host` makes the turn,
// matching each component without regard to letter case, as Wine does.
//
// Players keep one prefix per launcher, so every usual place is looked at
// (see `prefix_folders`). Nothing is cached: every `list` looks again.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/disk.h"

namespace tessary::platform::wine {

// A drive letter and the host folder it maps to.
struct Drive {
  char letter = 'c';  // lower case, 'c' to 'z'
  std::filesystem::path root;
  // False for a removable drive (a USB stick, a memory card): it still maps
  // the paths a system's own files name, but is never walked for the usual
  // install folders.
  bool fixed = true;
  bool operator==(const Drive&) const = default;
};

// One Windows system.
struct System {
  std::filesystem::path prefix;  // where it was found, for messages
  // The local drives C: to Z:, in letter order. A and B are never drives here,
  // and a drive whose folder is on a network or optical file system is left
  // out. The "/" of Wine's default Z: is one of them. A prefix without
  // dosdevices has its drive_c as C:.
  std::vector<Drive> drives;
  std::optional<std::filesystem::path> program_data;  // drive_c's ProgramData
  std::optional<std::filesystem::path> app_data;      // the user's AppData\Roaming, when there is a user
  bool operator==(const System&) const = default;
};

// What the layer asks of the host beyond the Disk. Tests give their own.
struct Host {
  // An environment variable's value; none when unset.
  std::function<std::optional<std::string>(const std::string& name)> environment;
  // What a symbolic link holds, not followed; none when it is not a link.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& link)> read_link;
  // Whether the folder lies on a file system that is never searched
  // (network, optical). Must not hang on a folder inside a network mount.
  std::function<bool(const std::filesystem::path& folder)> not_searched;
  // Whether the folder lies on a removable mount: one the desktop made under
  // /media or /run/media for a USB stick or a memory card. RAM file systems
  // (tmpfs) count as fixed: homes and test folders live on them.
  std::function<bool(const std::filesystem::path& folder)> removable;
  // The folder with every link resolved, to tell one prefix reached two ways
  // apart; none when it cannot be resolved.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& folder)> identity;
};

// The real process environment, readlink(2), the mount table with statfs(2),
// the mount table with realpath, and realpath.
Host system_host();

// The prefix folders to look at, in this order, each only when it holds
// "drive_c", a folder reached twice counted once: $WINEPREFIX, ~/.wine,
// ~/Games/*, the subfolders of the "game_path" in ~/.config/lutris/system.yml,
// the "prefix" of each Lutris game file (~/.config/lutris/games/*.yml, then
// ~/.local/share/lutris/games/*.yml), ~/.local/share/bottles/bottles/* and
// Flatpak Bottles' bottles, steamapps/compatdata/*/pfx under
// ~/.local/share/Steam, ~/.steam/steam and Flatpak Steam's library, then each
// folder of the colon-separated $TESSARY_WINE_PREFIXES. Only absolute paths
// count.
std::vector<std::filesystem::path> prefix_folders(disk::Disk& disk, const Host& host);

// The prefix read as a system.
System read_system(disk::Disk& disk, const Host& host, const std::filesystem::path& prefix);

// The source of the systems the search looks at.
class Systems {
 public:
  virtual ~Systems() = default;
  virtual std::vector<System> list() = 0;
};

// The prefixes found on this machine. The Disk must outlive it.
class PrefixSystems final : public Systems {
 public:
  PrefixSystems(disk::Disk& disk, Host host);
  std::vector<System> list() override;

 private:
  disk::Disk& disk_;
  Host host_;
};

// The process-wide systems over the real disk and host.
Systems& host_systems();

// The host path of a Windows path ("X:\..." or "X:/...") through the system's
// drive map; none when the drive is not mapped or the path is not a drive path.
std::optional<std::filesystem::path> to_host(disk::Disk& disk, const System& system,
                                             std::string_view windows_path);

// A host folder joined with a Windows relative path ("\" or "/" separated).
// Each component is matched as Wine matches it: the name as written when it
// exists, else the first listed entry with the same lower case; from the first
// component that matches nothing on, the rest is joined as written. "." is
// skipped and ".." steps back, never above `folder`.
std::filesystem::path join_windows(disk::Disk& disk, const std::filesystem::path& folder,
                                   std::string_view relative);

// join_windows for a caller that asks again every few seconds for the life of
// the program: an answer is kept with the stamps of the folders whose entries
// it was matched against, and worked out again only once one of them moved
// (adding, removing or renaming an entry moves a folder's time and a folder
// put in another's place has another identity). An answer whose folders were
// not settled at the look (disk::settled) is not kept. For one thread at a time.
class JoinedPaths {
 public:
  std::filesystem::path join(disk::Disk& disk, const std::filesystem::path& folder,
                             std::string_view relative);

 private:
  struct Kept {
    std::vector<std::pair<std::filesystem::path, disk::FileStamp>> looked_in;
    std::filesystem::path answer;
  };
  std::map<std::pair<std::filesystem::path, std::string>, Kept> kept_;
};

// ---- Pieces, for tests -----------------------------------------------------

// The file-system type of the mount that holds `path`, judged by text from
// the mount table (/proc/self/mountinfo's content) without touching the path.
std::optional<std::string> mount_type_of(std::string_view mountinfo, const std::filesystem::path& path);

// Whether a mount of that type is never searched: network file systems
// (NFS, SMB/CIFS, SSHFS and the like) and optical media.
bool is_unsearched_type(std::string_view type);

// The mount point of the mount that holds `path`, judged as mount_type_of judges.
std::optional<std::string> mount_point_of(std::string_view mountinfo, const std::filesystem::path& path);

// Whether a mount point is one the desktop makes for removable media: a
// folder under /media or /run/media.
bool is_removable_mount_point(std::string_view mount_point);

// The "game_path" value of Lutris' system.yml; none when it is not there.
std::optional<std::string> lutris_game_path(std::string_view system_yml);

// The "prefix" under "game:" of a Lutris game file; none when it is not there.
std::optional<std::string> lutris_game_prefix(std::string_view game_yml);

}  // namespace tessary::platform::wine
