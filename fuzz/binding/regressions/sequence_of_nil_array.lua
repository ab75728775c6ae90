-- Sequence:create(nil) once reported an argument error from an unset record (a crash).
local ok, err = pcall(Sequence.create, Sequence, nil)
assert(not ok and err:find("error in function 'create'", 1, true) and err:find("'Array' expected", 1, true), err)
-- Nor may a nil among the actions: its report once read an unset record.
ok, err = pcall(Sequence.create, Sequence, DelayTime:create(1), nil, DelayTime:create(1))
assert(not ok and err:find("argument #3 (#1 is the class table) is 'nil'; 'FiniteTimeAction' expected.", 1, true), err)
