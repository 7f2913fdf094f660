set(targets "")
