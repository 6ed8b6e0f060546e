#pragma once
// The commands of evalkit; each returns the exit code and prints its own
// output and errors.

#include "csvfile.h"
#include "discovery.h"
#include "kitsession.h"
#include "runcontext.h"
#include "sweepoptions.h"

#include <QByteArray>
#include <optional>

int runPorts(const PortEnumerator &enumerate);
int runStatus(KitSession &session, const RunContext &context, bool json);
// One set or switch command line, as built from the arguments.
int runSend(KitSession &session, const RunContext &context, const QByteArray &command);
int runWaitTempOk(KitSession &session, const RunContext &context, std::optional<double> timeoutSeconds);

struct LogOptions {
    double intervalSeconds = 1.0;
    std::optional<double> durationSeconds;
};
// file is created already; the log writes its preamble and rows.
int runLog(KitSession &session, const RunContext &context, CsvFile &file, const LogOptions &options);
// evalkit sweep vbias FROM TO STEP [--settle-tol V] [--hold S] [--max-rate V/s]
//                    [--require-tempok] --csv FILE [-- CMD ARG...]
// file is created already; the sweep writes its comment lines, header and rows.
int runSweep(KitSession &session, const RunContext &context, CsvFile &file, const sweep::SweepOptions &options);
