#pragma once

// The certificates the viewer trusts, one per server (host and port), in a file of its own.
//
// The guest's compositor serves a certificate of its own making, which no authority signed. As
// other RDP clients do, the first one seen for a server is trusted and remembered; a different one
// later is refused, since then someone else may be answering. Trust never changes silently: a
// store that cannot be read, or holds a line that is not an entry, is an error that names the file
// and line, and is never taken as empty. The store and its folder are the user's alone (0600 and
// 0700), as the list decides whom the viewer sends its keys and pointer to.
//
// Each line: HOST PORT SHA256-FINGERPRINT (32 bytes in hexadecimal, colon-separated).

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace viewer {

class TrustStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TrustStore {
 public:
  // Where the store lives: $XDG_CONFIG_HOME/kestry/viewer_known_hosts, or under $HOME/.config
  // when XDG_CONFIG_HOME is unset or not absolute. Either value may be null. Throws when neither
  // gives a place.
  static std::string PathFor(const char* xdg_config_home, const char* home);

  // Reads the store at `path`, if it is there, and makes its folder (0700) if it is not. Throws a
  // TrustStoreError that names the file (and the line) when it cannot be read or is damaged.
  explicit TrustStore(std::string path);

  enum class Verdict { Known, Changed, New };
  Verdict Check(const std::string& host, int port, const std::string& fingerprint) const;

  // Appends an entry for a server seen for the first time. Throws a TrustStoreError that names
  // the file when it cannot be written.
  void Remember(const std::string& host, int port, const std::string& fingerprint);

  const std::string& Path() const { return m_path; }
  // The folder the store is in, the viewer's own.
  std::string Folder() const;

 private:
  struct Entry {
    std::string host;
    int port;
    std::string fingerprint;
  };

  std::string m_path;
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;  // guarded by m_mutex
};

// Whether `text` is a SHA-256 fingerprint as the store keeps it: "ab:01:..." in lower case.
bool IsFingerprint(const std::string& text);

}  // namespace viewer
