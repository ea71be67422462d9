#pragma once

// Installs, once, the accessibility factory that gives every RowListView what
// screen readers see of it (RowListAccessible). Called by the view itself.
void installRowListAccessibility();
