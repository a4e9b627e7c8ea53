#pragma once
// The source folder of the running test suite, for its fixture files. Defined in one generated
// file per suite, so the suites' own sources compile alike in every checkout (and hit ccache).

const char* pvTestDataDir();
