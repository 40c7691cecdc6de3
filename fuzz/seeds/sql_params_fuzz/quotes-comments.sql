SELECT ':X', ":Y" FROM T -- :Z
WHERE C = :C /* :W */ ORDER BY 1