TessaryKeepmarkDB = {}
