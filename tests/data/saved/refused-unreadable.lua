TessaryKeepmarkDB = {
	["schema"] = 1,
