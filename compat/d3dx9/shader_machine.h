#pragma once
// The extension library's shader machine: runs vertex and pixel shader token
// streams on the reference device. It is installed when the program starts
// (this library is linked whole), so shader objects that effects create run.
namespace mvd3d9 {
class ShaderMachine;
}

namespace mvsh {

// The process-wide machine of this library.
mvd3d9::ShaderMachine* Machine();
// Installs it with the device again (after someone installed another machine or none).
void InstallMachine();

} // namespace mvsh
