// Generates the fixture PDFs the suites need (filled in with the page core).
