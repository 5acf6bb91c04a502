// How many cases each property tries: a quick count in the ordinary test run,
// FAST_CHECK_RUNS (make fuzz) for a long hunt. A failure prints its seed and
// shrunk counterexample; such a case goes into the example tables next to the
// code it breaks.
import fc from 'fast-check'

export const propertyRuns = Number(process.env.FAST_CHECK_RUNS) || 300

fc.configureGlobal({ numRuns: propertyRuns })

export { fc }
