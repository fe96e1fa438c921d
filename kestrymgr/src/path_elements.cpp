/*
 * Splits a path at its slashes in one left-to-right scan.
 */
#include "path_elements.h"

namespace kestrymgr {

std::vector<std::string> PathElements(const std::string& path) {
  std::vector<std::string> elements;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string element = path.substr(start, end - start);
    if (!element.empty() && element != ".") elements.push_back(element);
    // For "a/b" the last end is 3, so start becomes 4, past the size, and the loop stops.
    start = end + 1;
  }
  return elements;
}

}  // namespace kestrymgr
