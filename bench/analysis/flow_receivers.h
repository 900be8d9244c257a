// The flow receivers' benchmark of bench_analysis, run with "--flows".
#pragma once

// argv[0] is "--flows".
int RunFlowReceivers(int argc, char** argv);
