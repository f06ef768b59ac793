#pragma once
// Pacing for the benchmarks that drive a real window through XTest.

#include <glib.h>

#include "kit/gtk/gtk_platform.hpp"

namespace ulv_bench {

// Lets the loop run for `ms`: the time between two presses of a person, or two repeats of a
// held key.
inline void pause(kit::GtkPlatform& p, int ms) {
  bool due = false;
  g_timeout_add(
      static_cast<guint>(ms),
      [](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
      },
      &due);
  while (!due) p.iterate(true);
}

}  // namespace ulv_bench
