// How long a test waits for something that is bound to happen before it
// calls it missing. The suite shares the machine with builds and other
// suites (a load of 30 and more on eight cores), where a step that takes
// milliseconds alone can take seconds; a wait ends as soon as its condition
// holds, so a generous deadline costs nothing when things go well.
export const DEADLINE_MS = 30_000;
