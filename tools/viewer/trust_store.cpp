/*
 * Reads the file once, in the constructor, into a list in memory; Check answers from that list
 * alone, and Remember appends to the file first and then to the list. The constructor puts each
 * line through Check before adding it, so a loaded list has one entry for a host and port. Check
 * and Remember lock the mutex separately and Remember does not look for duplicates, so a caller
 * asks Check first and calls Remember only on New.
 */
#include "trust_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace viewer {
namespace {

constexpr size_t c_fingerprintBytes = 32;

std::string Describe(int error) { return std::strerror(error); }

// Makes every missing folder of `path`, each 0700: only the folders the viewer makes are its own.
void MakeFolders(const std::string& path) {
  // For "/home/u/.config" this makes "/home", then "/home/u", then the whole path: with no slash
  // left, substr takes everything and the loop returns. Starting at 1 skips the root's own slash.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw TrustStoreError("cannot make the folder " + folder +
                            " for the viewer's trusted certificates: " + Describe(errno));
    }
    if (slash == std::string::npos) return;
  }
}

bool ParsePort(const std::string& text, int& port) {
  // Five digits at most keep stoi within an int: the largest, 99999, is then refused by the range
  // test.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

}  // namespace

bool IsFingerprint(const std::string& text) {
  // 32 pairs of digits and the 31 colons between them make 95 characters, with the colons at
  // indexes 2, 5 and so on up to 92.
  if (text.size() != c_fingerprintBytes * 3 - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
    if (i % 3 == 2 ? text[i] != ':' : !hex) return false;
  }
  return true;
}

std::string TrustStore::PathFor(const char* xdg_config_home, const char* home) {
  std::string config;
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    config = xdg_config_home;
  } else if (home != nullptr && home[0] == '/') {
    config = std::string(home) + "/.config";
  } else {
    throw TrustStoreError(
        "neither XDG_CONFIG_HOME nor HOME names a folder for the viewer's trusted certificates: set one");
  }
  return config + "/kestry/viewer_known_hosts";
}

TrustStore::TrustStore(std::string path) : m_path(std::move(path)) {
  MakeFolders(Folder());
  std::ifstream file(m_path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) return;  // no server trusted yet
    throw TrustStoreError("cannot read the viewer's trusted certificates, " + m_path + ": " +
                          Describe(errno));
  }
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Entry entry;
    std::string port, extra;
    // Reading a fourth field has to fail, so text after the fingerprint makes the line damaged.
    bool whole = static_cast<bool>(fields >> entry.host >> port >> entry.fingerprint) && !(fields >> extra) &&
                 line.find('\0') == std::string::npos;
    if (!whole || !ParsePort(port, entry.port) || !IsFingerprint(entry.fingerprint)) {
      throw TrustStoreError(
          m_path + ":" + std::to_string(number) +
          ": not a trusted certificate (HOST PORT SHA-256 fingerprint); the store is damaged, "
          "so no server is trusted: mend or remove that line, or remove the file");
    }
    // Known is refused as well as Changed, so even an identical second line stops the load. Check
    // takes the mutex itself, so it must not be held here.
    if (Check(entry.host, entry.port, entry.fingerprint) != Verdict::New) {
      throw TrustStoreError(m_path + ":" + std::to_string(number) + ": a second entry for " + entry.host +
                            " " + port + "; keep one");
    }
    m_entries.push_back(std::move(entry));
  }
  // getline ends the loop alike at the end of the file and on a read error; without this test a
  // list cut short would pass for a whole one.
  if (file.bad()) {
    throw TrustStoreError("cannot read the viewer's trusted certificates, " + m_path + ": " +
                          Describe(errno));
  }
}

std::string TrustStore::Folder() const { return m_path.substr(0, m_path.rfind('/')); }

TrustStore::Verdict TrustStore::Check(const std::string& host, int port,
                                      const std::string& fingerprint) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Entry& entry : m_entries) {
    if (entry.host == host && entry.port == port) {
      return entry.fingerprint == fingerprint ? Verdict::Known : Verdict::Changed;
    }
  }
  return Verdict::New;
}

void TrustStore::Remember(const std::string& host, int port, const std::string& fingerprint) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string line = host + " " + std::to_string(port) + " " + fingerprint + "\n";
  int fd = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  bool written = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Saved before close can overwrite errno. A failing close counts only after a good write, so the
  // first cause is the one reported.
  int error = errno;
  if (fd >= 0 && close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    throw TrustStoreError("cannot remember the certificate of " + host + ":" + std::to_string(port) + " in " +
                          m_path + ": " + Describe(error));
  }
  // Reached only once the line is written, so after a failure Check still answers New.
  m_entries.push_back({host, port, fingerprint});
}

}  // namespace viewer
