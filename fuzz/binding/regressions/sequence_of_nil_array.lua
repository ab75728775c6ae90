-- Sequence:create(nil) once reported an argument error from an unset record (a crash).
local ok, err = pcall(Sequence.create, Sequence, nil)
assert(not ok and err:find("error in function 'create'", 1, true) and err:find("'Array' expected", 1, true), err)
