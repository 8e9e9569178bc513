#pragma once

// Decides, before the command line is parsed, whether the process runs as
// the console application: true when some argument after the program name
// is exactly one of the options that install or control the service, send a
// command to a running client or run as the service ("-d",
// "--install-drivers", "-i", "--install-service", "-u",
// "--uninstall-service", "-w", "-t", "--control", "-n"). Only whole
// arguments count: "-tLIST" and "--control=LIST" do not, and neither do the
// driver options "-x" and "-y".
[[nodiscard]] bool preScanArguments(int argc, const char* const* argv);
