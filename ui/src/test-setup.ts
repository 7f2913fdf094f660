// The interface's tests run beside the native suite, on as few as two busy cores: a render that
// settles within the library's one second on a quiet machine may take longer there, so what a
// test waits for may take five, and a whole test twenty.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5000 });
