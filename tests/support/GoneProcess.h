#pragma once

#include <QtGlobal>

// The id of a process that has already ended, for a swap script that must
// not wait for the test process itself.
qint64 goneProcess();
