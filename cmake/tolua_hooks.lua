-- Reproducible output: no generation date in the glue.
function date() return "" end
