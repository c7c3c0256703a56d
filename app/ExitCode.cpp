/*
 * Turns a run's end into the process status; an unlisted value counts as failed.
 */
#include "app/ExitCode.h"

int ExitCode(TRunEnd End) {
    switch (End) {
        case TRunEnd::Played:
            return 0;
        case TRunEnd::Failed:
            return 1;
        case TRunEnd::NoFile:
            return 2;
    }
    return 1;
}
