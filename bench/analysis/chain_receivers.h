// The security receivers and the whole analysis chain of bench_analysis,
// run with "--security" and "--chain" (chain_receivers.cpp).
#pragma once

// argv[0] is the option.
int RunSecurityReceivers(int argc, char** argv);
int RunChain(int argc, char** argv);
