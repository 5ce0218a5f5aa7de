/*
 * Defines the shared watcher pointer; while null, both observe helpers do nothing.
 */
#include "shell/observer.h"

PlayerObserver* Observer = nullptr;
