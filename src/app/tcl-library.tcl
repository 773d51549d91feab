puts "[info library];[info tclversion]"
