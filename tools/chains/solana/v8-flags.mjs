// With V8's allocation-site pretenuring on, Node 20 aborted inside a scavenge ("std::bad_alloc" while
// processing pretenuring feedback) after a few dozen transactions through litesvm. Turning that
// optimisation off made the runs clean; it costs nothing measurable at this node's load.
import v8 from "node:v8";

v8.setFlagsFromString("--no-allocation-site-pretenuring");
