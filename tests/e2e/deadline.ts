// How long a test waits for something that is bound to happen before it
// calls it missing. The suite shares the machine with builds and other
// suites (a load of 30 and more on eight cores), where a step that takes
// milliseconds alone can take seconds; a wait ends as soon as its condition
// holds, so a generous deadline costs nothing when things go well.
export const DEADLINE_MS = 30_000;

// For work that runs text recognition (export masking, scans, the masked
// copies sent to the web service): under --test-mode each picture's
// recognition may take up to two minutes on a busy machine, and one job can
// hold several pictures. A test that waits for such work twice gets the
// longer test limit.
export const OCR_DEADLINE_MS = 300_000;
export const OCR_TEST_TIMEOUT_MS = 720_000;
