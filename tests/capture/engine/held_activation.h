// Activations of a ring (libpcap's pcap_activate) that the test holds, as
// an adapter whose opening takes long: linked into the test program, which
// libpcap's callers then reach first.
#pragma once

#include <string>

namespace heldactivation {

// From now on every activation on `interface` waits until let go.
void Hold(const std::string& interface);
// Activations waiting now.
int Waiting();
// Waits (a hang guard of 30 s) until `count` activations wait; whether they do.
bool WaitForWaiting(int count);
// Lets the oldest waiting activation go on.
void LetOneGo();
// Lets every activation go on, now and from now on.
void LetAllGo();

} // namespace heldactivation
