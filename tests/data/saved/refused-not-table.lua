TessaryKeepmarkDB = 5
