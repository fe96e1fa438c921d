#pragma once

namespace kestrymgr {

// Raises the soft limit of open files to the hard limit; the children inherit it. Throws
// wil::ResultException when the limit cannot be read or written.
void RaiseOpenFileLimit();

}  // namespace kestrymgr
